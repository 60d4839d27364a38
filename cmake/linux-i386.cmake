# The native unit tests as 32-bit Linux programs, run under qemu-i386: sizes, alignment and
# arithmetic of the portable code as they are in the 32-bit product.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
# Debian's i386 libraries (GoogleTest, OpenSSL) live in the multiarch folders, and OpenSSL's
# configuration header in the multiarch include folder, which the cross compiler does not search.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu)
set(CMAKE_C_FLAGS_INIT "-isystem /usr/include/i386-linux-gnu")
set(CMAKE_CXX_FLAGS_INIT "-isystem /usr/include/i386-linux-gnu")
