// The x86 call thunk against stdcall and cdecl callees with 0, 5, 6, 7 and 8 arguments: each
// callee must receive the words in order and return its result, and the caller's stack pointer
// and preserved registers must be as before the call. Built for 32-bit Linux, run under
// qemu-i386 (see run.sh).
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

#include "terminal/export_call.hpp"

namespace {

using terminal::Word;

std::vector<Word> received;

template <class... Words>
__attribute__((stdcall, noinline)) std::int32_t stdcallCallee(Words... words) {
  received = {words...};
  return static_cast<std::int32_t>(0x5000 + sizeof...(words));
}

template <class... Words>
__attribute__((cdecl, noinline)) std::int32_t cdeclCallee(Words... words) {
  received = {words...};
  return static_cast<std::int32_t>(0xC000 + sizeof...(words));
}

template <std::size_t... Index>
const void* stdcallWith(std::index_sequence<Index...>) {
  return reinterpret_cast<const void*>(&stdcallCallee<decltype(Index, Word{})...>);
}

template <std::size_t... Index>
const void* cdeclWith(std::index_sequence<Index...>) {
  return reinterpret_cast<const void*>(&cdeclCallee<decltype(Index, Word{})...>);
}

// How a call through a caller function left the machine.
struct Probe {
  std::int32_t result;
  std::int32_t stackShift;     // stack pointer after the call minus before it, in bytes
  std::int32_t registersKept;  // 1 when ebx, esi, edi and ebp came back unchanged
};

using Caller = std::int32_t (*)(const void* address, const Word* words, std::size_t count);

// The thunk itself, as the binding calls it.
extern "C" std::int32_t invokeWords(const void* address, const Word* words, std::size_t count)
    asm("zelka_invoke_words");

// Calls caller(address, words, count) the way compiled code calls a cdecl function, with known
// values in the preserved registers, and measures the stack pointer around the call. It takes
// its frame back from memory afterwards, so a caller that leaves the stack or the frame pointer
// wrong is reported instead of crashing the test.
extern "C" void probeCall(Caller caller, const void* address, const Word* words, std::size_t count, Probe* probe)
    asm("zelka_probe_call");

asm(R"(
    .data
zelka_probe_frame:
    .long 0
zelka_probe_stack:
    .long 0
    .text
    .globl zelka_probe_call
zelka_probe_call:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %ebp, zelka_probe_frame
    movl %esp, zelka_probe_stack
    movl $0x0B0B0B0B, %ebx
    movl $0x05050505, %esi
    movl $0x0D0D0D0D, %edi
    pushl 20(%ebp)
    pushl 16(%ebp)
    pushl 12(%ebp)
    call *8(%ebp)
    addl $12, %esp
    movl %esp, %edx
    subl zelka_probe_stack, %edx
    xorl %ecx, %ecx
    cmpl $0x0B0B0B0B, %ebx
    jne 1f
    cmpl $0x05050505, %esi
    jne 1f
    cmpl $0x0D0D0D0D, %edi
    jne 1f
    cmpl zelka_probe_frame, %ebp
    jne 1f
    movl $1, %ecx
1:
    movl zelka_probe_frame, %ebp
    movl 24(%ebp), %ebx
    movl %eax, 0(%ebx)
    movl %edx, 4(%ebx)
    movl %ecx, 8(%ebx)
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

int failures = 0;

void check(bool good, const char* convention, std::size_t count, const char* what) {
  std::printf("%s %s callee, %zu arguments: %s\n", good ? "ok  " : "FAIL", convention, count, what);
  if (!good) ++failures;
}

template <std::size_t Count>
void checkBoth() {
  std::array<Word, Count> words;
  for (std::size_t i = 0; i < Count; ++i) words[i] = static_cast<Word>(0x10203040u * (i + 1) + Count);
  const std::vector<Word> expected(words.begin(), words.end());
  struct Convention {
    const char* name;
    const void* callee;
    std::int32_t result;
  } conventions[] = {{"stdcall", stdcallWith(std::make_index_sequence<Count>()), 0x5000 + std::int32_t(Count)},
                     {"cdecl", cdeclWith(std::make_index_sequence<Count>()), 0xC000 + std::int32_t(Count)}};
  for (const Convention& convention : conventions) {
    received.assign(9, 0xDEAD);
    Probe probe{};
    probeCall(&invokeWords, convention.callee, words.data(), Count, &probe);
    check(received == expected, convention.name, Count, "arguments received in order");
    check(probe.result == convention.result, convention.name, Count, "result returned");
    check(probe.stackShift == 0, convention.name, Count, "stack pointer restored");
    check(probe.registersKept == 1, convention.name, Count, "ebx, esi, edi and ebp kept");

    received.assign(9, 0xDEAD);
    const std::int32_t result = terminal::invokeExport(convention.callee, std::span<const Word>(words));
    check(received == expected && result == convention.result, convention.name, Count, "called through invokeExport");
  }
}

}  // namespace

int main() {
  // The probe must see a caller that leaves the stack pointer wrong: a stdcall function of three
  // arguments called as cdecl removes 12 bytes more than the caller pushed back.
  Probe probe{};
  probeCall(reinterpret_cast<Caller>(stdcallWith(std::make_index_sequence<3>())), nullptr, nullptr, 0, &probe);
  check(probe.stackShift == 12, "stdcall", 3, "probe sees a stack pointer that was not restored");

  checkBoth<0>();
  checkBoth<5>();
  checkBoth<6>();
  checkBoth<7>();
  checkBoth<8>();
  std::printf("%s\n", failures == 0 ? "thunk: all checks passed" : "thunk: FAILED");
  return failures == 0 ? 0 : 1;
}
