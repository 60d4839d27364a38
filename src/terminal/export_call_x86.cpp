// The x86 call thunk. Also built into a 32-bit Linux test (tests/thunk), so it needs nothing from
// Windows.
#include "terminal/export_call.hpp"

// invokeWords(address, words, count): copies the words to a 16-byte aligned block at the top of the
// stack, first word lowest, calls the address, then takes the stack pointer back from the frame
// pointer (which both conventions preserve), whatever the callee removed. A naked function rather
// than a block of assembly, so that the debug information names it in a crash report's frames.
extern "C" std::int32_t invokeWords(const void* address, const terminal::Word* words, std::size_t count)
    asm("zelka_invoke_words");

extern "C" __attribute__((naked, noinline)) std::int32_t invokeWords(const void*, const terminal::Word*, std::size_t) {
  asm(R"(
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    leal 0(,%ecx,4), %eax
    subl %eax, %esp
    andl $-16, %esp
    xorl %edx, %edx
1:
    cmpl %ecx, %edx
    je 2f
    movl (%esi,%edx,4), %eax
    movl %eax, (%esp,%edx,4)
    incl %edx
    jmp 1b
2:
    call *8(%ebp)
    leal -4(%ebp), %esp
    popl %esi
    popl %ebp
    ret
)");
}

namespace terminal {

std::int32_t invokeExport(const void* address, std::span<const Word> arguments) {
  return invokeWords(address, arguments.data(), arguments.size());
}

}  // namespace terminal
