// The name and start address of the function that holds a program
// counter, by the reporter's symbolication strategy: the image's symbol
// table, its Objective-C metadata, or both (the closer answer wins, a
// method named "-[Class selector]" or "+[Class selector]").
#pragma once

#include "crashreporter/async/zkcrash_async_objc.h"

// Strategy bits.
typedef uint32_t zkcrash_async_symbol_strategy_t;
constexpr zkcrash_async_symbol_strategy_t ZKCRASH_ASYNC_SYMBOL_STRATEGY_NONE = 0;
constexpr zkcrash_async_symbol_strategy_t ZKCRASH_ASYNC_SYMBOL_STRATEGY_SYMBOL_TABLE = 1 << 0;
constexpr zkcrash_async_symbol_strategy_t ZKCRASH_ASYNC_SYMBOL_STRATEGY_OBJC = 1 << 1;
constexpr zkcrash_async_symbol_strategy_t ZKCRASH_ASYNC_SYMBOL_STRATEGY_ALL =
    ZKCRASH_ASYNC_SYMBOL_STRATEGY_SYMBOL_TABLE | ZKCRASH_ASYNC_SYMBOL_STRATEGY_OBJC;

// Longest name passed to the callback (the rest is cut).
constexpr size_t ZKCRASH_ASYNC_SYMBOL_NAME_MAX = 255;

typedef void (*zkcrash_async_found_symbol_cb)(zk_vm_address_t address, const char* name, void* context);

// 0 after one callback (name valid during the call); 8 when neither source
// names pc; 6 when a source answered but nothing was recorded.
zkcrash_error_t zkcrash_async_find_symbol(const zkcrash_async_image* image, zkcrash_async_symbol_strategy_t strategy,
                                          zkcrash_async_symbol_cache* cache, zk_vm_address_t pc,
                                          zkcrash_async_found_symbol_cb callback, void* context);
