// Boost.JSON, built into the program from its headers (Debian ships no compiled library for MinGW).
#include <boost/json/src.hpp>
