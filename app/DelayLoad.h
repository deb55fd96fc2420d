#pragma once
// Libraries the client calls but loads at its first call into them instead of when the process starts, the way
// other platforms' linkers delay-load a library: starting the client and showing its login window call nothing of
// them, and mapping and relocating them cost every launch. Each function the program calls gets a small entry
// point of the same name (hidden, so that no library binds to it) that jumps through a slot; the slot first leads
// to the loader, which loads the library once, finds the function, stores it in the slot and goes on into it with
// the caller's arguments untouched. Later calls jump straight through the slot.
//
// x86-64 System V only (the entry points are a few instructions of assembly); elsewhere the program links the
// libraries as usual (QH_DELAY_LOAD is then not defined).
//
// A library that cannot be loaded, or lacks the function, ends the process at that call with a message naming the
// library, the function and the reason, as the dynamic loader ends a program whose library is missing at start.
//
// Use, in one source file of the program:
//   QH_DELAY_LOAD_LIBRARY(crypto, "libcrypto.so.3")
//   QH_DELAY_LOAD_FUNCTION(crypto, EVP_CIPHER_CTX_new)
// and link the program with --as-needed, so that the library itself is no longer among the program's needs.

#include <atomic>
#include <mutex>

struct DelayLoadedLibrary {
    const char* file;
    std::once_flag once{};
    void* handle = nullptr;
    char error[512] = {};
};

struct DelayLoadedFunction {
    std::atomic<void*>* slot;
    const char* name;
    DelayLoadedLibrary* library;
};

// Loads the function's library (once) and the function; stores it in the slot and gives its address.
extern "C" void* qh_delay_load_resolve(DelayLoadedFunction* function);

// Whether the library was loaded (by a first call into it) in this process.
inline bool delayLoadedLibraryIsLoaded(const DelayLoadedLibrary& library)
{
    return library.handle != nullptr;
}

#define QH_DELAY_LOAD_LIBRARY(id, fileName) DelayLoadedLibrary qh_delay_library_##id{fileName};

// The slot (defined in assembly, so that it holds the first-call stub from the start, before any static
// initialiser could call) first leads to the function's first-call stub, which hands its record to the shared loader
// stub in r11, a register no argument travels in.
#define QH_DELAY_LOAD_FUNCTION(id, fn)                                                                                 \
    extern "C" {                                                                                                       \
    extern __attribute__((visibility("hidden"))) std::atomic<void*> qh_delay_slot_##fn;                               \
    __attribute__((visibility("hidden"))) DelayLoadedFunction qh_delay_record_##fn{&qh_delay_slot_##fn, #fn,         \
                                                                                    &qh_delay_library_##id};           \
    }                                                                                                                  \
    asm(".pushsection .data\n"                                                                                         \
        ".balign 8\n"                                                                                                  \
        ".globl qh_delay_slot_" #fn "\n"                                                                               \
        ".hidden qh_delay_slot_" #fn "\n"                                                                              \
        ".type qh_delay_slot_" #fn ", @object\n"                                                                       \
        "qh_delay_slot_" #fn ":\n"                                                                                     \
        "    .quad qh_delay_first_" #fn "\n"                                                                           \
        ".size qh_delay_slot_" #fn ", 8\n"                                                                             \
        ".popsection\n"                                                                                                \
        ".pushsection .text\n"                                                                                         \
        ".globl " #fn "\n"                                                                                             \
        ".hidden " #fn "\n"                                                                                            \
        ".type " #fn ", @function\n" #fn ":\n"                                                                         \
        "    jmp *qh_delay_slot_" #fn "(%rip)\n"                                                                       \
        ".size " #fn ", . - " #fn "\n"                                                                                 \
        ".type qh_delay_first_" #fn ", @function\n"                                                                    \
        "qh_delay_first_" #fn ":\n"                                                                                    \
        "    lea qh_delay_record_" #fn "(%rip), %r11\n"                                                                \
        "    jmp qh_delay_load_stub\n"                                                                                 \
        ".size qh_delay_first_" #fn ", . - qh_delay_first_" #fn "\n"                                                   \
        ".popsection\n");
