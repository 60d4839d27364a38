#pragma once
// What the read buffers of all connections may hold together. Each connection's buffer reserves its
// room here before it grows, and gives it back when it shrinks or ends: a thousand connections each
// sending a megabyte-sized head must not exhaust a 32-bit address space, as each may on its own.
#include <boost/beast/core/flat_buffer.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>

namespace http {

class BufferBudget {
 public:
  explicit BufferBudget(std::size_t totalBytes) : total_(totalBytes) {}
  BufferBudget(const BufferBudget&) = delete;
  BufferBudget& operator=(const BufferBudget&) = delete;

  // False, reserving nothing, when bytes do not fit in what is left.
  [[nodiscard]] bool reserve(std::size_t bytes);
  void release(std::size_t bytes);
  std::size_t reserved() const { return reserved_.load(); }

 private:
  const std::size_t total_;
  std::atomic<std::size_t> reserved_{0};
};

// One connection's share: whether its buffer was refused room since the connection last asked.
struct BufferRoom {
  BufferBudget& budget;
  bool refused = false;
};

// Allocates a connection's read buffer out of the budget. A refusal throws std::length_error, which
// Beast's reads report as error::buffer_overflow, as when the buffer reaches its own limit.
template <class T>
class BudgetedAllocator {
 public:
  using value_type = T;

  explicit BudgetedAllocator(BufferRoom& room) : room_(&room) {}
  template <class U>
  BudgetedAllocator(const BudgetedAllocator<U>& other) : room_(other.room()) {}

  T* allocate(std::size_t n) {
    if (!room_->budget.reserve(n * sizeof(T))) {
      room_->refused = true;
      throw std::length_error("the connections' read buffers are full");
    }
    try {
      return std::allocator<T>().allocate(n);
    } catch (const std::bad_alloc&) {
      room_->budget.release(n * sizeof(T));
      throw;
    }
  }

  void deallocate(T* p, std::size_t n) {
    std::allocator<T>().deallocate(p, n);
    room_->budget.release(n * sizeof(T));
  }

  BufferRoom* room() const { return room_; }

  template <class U>
  bool operator==(const BudgetedAllocator<U>& other) const {
    return room_ == other.room();
  }

 private:
  BufferRoom* room_;
};

// A connection's read buffer, its room reserved from the service's budget.
using ReadBuffer = boost::beast::basic_flat_buffer<BudgetedAllocator<char>>;

}  // namespace http
