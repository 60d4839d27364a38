// The yardstick for the service's throughput: the plainest Boost.Beast server. Usage: bare_server PORT
#include <string>

#include "bare_serving.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  bare::acceptForEver(static_cast<unsigned short>(std::stoi(argv[1])));
}
