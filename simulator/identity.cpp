// What tells the simulator from the terminal maker's library: an export that the maker's library
// does not have. The program looks it up when the library loads and then says it is a simulator.
#include <windows.h>

#include <cstdint>

extern "C" std::int32_t WINAPI zelkaSimulador() { return 1; }
