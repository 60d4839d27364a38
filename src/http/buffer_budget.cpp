#include "http/buffer_budget.hpp"

namespace http {

bool BufferBudget::reserve(std::size_t bytes) {
  std::size_t held = reserved_.load();
  do {
    if (bytes > total_ - held) return false;
  } while (!reserved_.compare_exchange_weak(held, held + bytes));
  return true;
}

void BufferBudget::release(std::size_t bytes) { reserved_.fetch_sub(bytes); }

}  // namespace http
