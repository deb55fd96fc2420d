#include "app/DelayLoad.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void cannotCall(const DelayLoadedFunction& function, const char* reason)
{
    std::fprintf(stderr, "%s: cannot go on: %s (wanted for %s)\n", program_invocation_short_name, reason,
                 function.name);
    std::fflush(stderr);
    // As the dynamic loader does for a library missing at start.
    std::_Exit(127);
}

} // namespace

extern "C" void* qh_delay_load_resolve(DelayLoadedFunction* function)
{
    DelayLoadedLibrary& library = *function->library;
    std::call_once(library.once, [&library] {
        void* handle = dlopen(library.file, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* reason = dlerror();
            std::snprintf(library.error, sizeof library.error, "the library %s could not be loaded: %s", library.file,
                          reason ? reason : "");
        }
        library.handle = handle;
    });
    if (!library.handle)
        cannotCall(*function, library.error);
    void* address = dlsym(library.handle, function->name);
    if (!address) {
        char reason[640];
        std::snprintf(reason, sizeof reason, "the library %s has no function %s", library.file, function->name);
        cannotCall(*function, reason);
    }
    function->slot->store(address, std::memory_order_release);
    return address;
}

// The shared first-call stub: r11 holds the function's record; the caller's argument registers (the integer ones,
// al for a variable argument list and xmm0-7) are kept across the loader, and the stack is left as the caller made
// it, so that the function then runs as if called directly. On entry rsp is 8 past a multiple of 16 (a return
// address was pushed), so after pushing rbp and taking 192 bytes it is aligned for the call and for movdqa.
asm(R"(
.pushsection .text
.globl qh_delay_load_stub
.hidden qh_delay_load_stub
.type qh_delay_load_stub, @function
qh_delay_load_stub:
    push %rbp
    mov %rsp, %rbp
    sub $192, %rsp
    mov %rdi, 0(%rsp)
    mov %rsi, 8(%rsp)
    mov %rdx, 16(%rsp)
    mov %rcx, 24(%rsp)
    mov %r8, 32(%rsp)
    mov %r9, 40(%rsp)
    mov %rax, 48(%rsp)
    movdqa %xmm0, 64(%rsp)
    movdqa %xmm1, 80(%rsp)
    movdqa %xmm2, 96(%rsp)
    movdqa %xmm3, 112(%rsp)
    movdqa %xmm4, 128(%rsp)
    movdqa %xmm5, 144(%rsp)
    movdqa %xmm6, 160(%rsp)
    movdqa %xmm7, 176(%rsp)
    mov %r11, %rdi
    call qh_delay_load_resolve
    mov %rax, %r11
    mov 0(%rsp), %rdi
    mov 8(%rsp), %rsi
    mov 16(%rsp), %rdx
    mov 24(%rsp), %rcx
    mov 32(%rsp), %r8
    mov 40(%rsp), %r9
    mov 48(%rsp), %rax
    movdqa 64(%rsp), %xmm0
    movdqa 80(%rsp), %xmm1
    movdqa 96(%rsp), %xmm2
    movdqa 112(%rsp), %xmm3
    movdqa 128(%rsp), %xmm4
    movdqa 144(%rsp), %xmm5
    movdqa 160(%rsp), %xmm6
    movdqa 176(%rsp), %xmm7
    leave
    jmp *%r11
.size qh_delay_load_stub, . - qh_delay_load_stub
.popsection
)");
