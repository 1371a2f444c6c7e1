/*
 * Finds the name and start address of the function holding a program counter. ELF images go
 * straight to their own lookup. For Mach-O images, the symbol table and then the Objective-C
 * metadata each report candidates into one shared LookupContext. A candidate replaces the recorded
 * one when nothing is recorded yet or its address is equal or higher, so the start closest below
 * pc wins. On a tie the later source, the Objective-C method, wins. The caller's callback then
 * runs once with the kept result.
 */
#include "crashreporter/async/zkcrash_async_symbol.h"
#include "crashreporter/capture/zkcrash_async_elf.h"

namespace {

// Result shared by both sources. name holds up to ZKCRASH_ASYNC_SYMBOL_NAME_MAX characters plus
// the terminator, and address is meaningful only once found is set.
struct LookupContext {
  char name[ZKCRASH_ASYNC_SYMBOL_NAME_MAX + 1];
  bool found;
  zk_vm_address_t address;
};

// Appends text to the name from position *at, dropping what passes the limit.
void append(LookupContext* ctx, size_t* at, const char* text, uint64_t length) {
  // Once *at reaches the limit, every later append adds nothing, so a long class name can push out
  // the selector and the closing bracket.
  for (uint64_t i = 0; i < length && *at < ZKCRASH_ASYNC_SYMBOL_NAME_MAX; ++i) ctx->name[(*at)++] = text[i];
}

void symbol_callback(zk_vm_address_t address, const char* name, void* context) {
  auto* ctx = static_cast<LookupContext*>(context);
  // Keeps the higher start: with 0x1000 recorded, a candidate at 0x0ff0 is ignored, while one at
  // 0x1000 or 0x1040 replaces it.
  if (ctx->found && address < ctx->address) return;
  ctx->address = address;
  ctx->found = true;
  size_t at = 0;
  while (name[at] != '\0' && at < ZKCRASH_ASYNC_SYMBOL_NAME_MAX) {
    ctx->name[at] = name[at];
    ++at;
  }
  ctx->name[at] = '\0';
}

void objc_symbol_callback(bool is_class_method, zkcrash_async_macho_string* class_name,
                          zkcrash_async_macho_string* method_name, zk_vm_address_t imp, void* context) {
  auto* ctx = static_cast<LookupContext*>(context);
  // If any length or pointer of the two names cannot be read, the candidate is dropped and the
  // earlier record, if any, stands.
  if (ctx->found && imp < ctx->address) return;
  uint64_t class_length = 0, method_length = 0;
  const char* class_text = nullptr;
  const char* method_text = nullptr;
  zkcrash_error_t err = zkcrash_async_macho_string_get_length(class_name, &class_length);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("zkcrash_async_macho_string_get_length(className) error %d", err);
    return;
  }
  err = zkcrash_async_macho_string_get_pointer(class_name, &class_text);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("zkcrash_async_macho_string_get_pointer(className) error %d", err);
    return;
  }
  err = zkcrash_async_macho_string_get_length(method_name, &method_length);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("zkcrash_async_macho_string_get_length(methodName) error %d", err);
    return;
  }
  err = zkcrash_async_macho_string_get_pointer(method_name, &method_text);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("zkcrash_async_macho_string_get_pointer(methodName) error %d", err);
    return;
  }
  size_t at = 0;
  append(ctx, &at, is_class_method ? "+" : "-", 1);
  append(ctx, &at, "[", 1);
  append(ctx, &at, class_text, class_length);
  append(ctx, &at, " ", 1);
  append(ctx, &at, method_text, method_length);
  append(ctx, &at, "]", 1);
  ctx->name[at] = '\0';
  ctx->address = imp;
  ctx->found = true;
}

}  // namespace

zkcrash_error_t zkcrash_async_find_symbol(const zkcrash_async_image* image, zkcrash_async_symbol_strategy_t strategy,
                                          zkcrash_async_symbol_cache* cache, zk_vm_address_t pc,
                                          zkcrash_async_found_symbol_cb callback, void* context) {
  // ELF images ignore the Objective-C bit and the cache; without the symbol-table bit they are not
  // looked up at all.
  if (image->format == ZKCRASH_ASYNC_IMAGE_ELF) {
    if (!(strategy & ZKCRASH_ASYNC_SYMBOL_STRATEGY_SYMBOL_TABLE)) return ZKCRASH_ENOTFOUND;
    return zkcrash_async_elf_find_symbol(image, pc, callback, context);
  }
  LookupContext ctx;
  ctx.name[0] = '\0';
  ctx.found = false;
  ctx.address = 0;
  zkcrash_error_t symtab_err = ZKCRASH_ENOTFOUND;
  zkcrash_error_t objc_err = ZKCRASH_ENOTFOUND;
  // The symbol table runs first so that, at an equal address, the Objective-C name overwrites its
  // answer.
  if (strategy & ZKCRASH_ASYNC_SYMBOL_STRATEGY_SYMBOL_TABLE)
    symtab_err = zkcrash_async_macho_find_symbol_by_pc(image, pc, symbol_callback, &ctx);
  if (strategy & ZKCRASH_ASYNC_SYMBOL_STRATEGY_OBJC)
    objc_err = zkcrash_async_objc_find_method(image, cache, pc, objc_symbol_callback, &ctx);
  // Reached when neither source succeeded, including a strategy with neither bit set.
  if (symtab_err != ZKCRASH_ESUCCESS && objc_err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("Could not find symbol for pc 0x%llx in %s", (unsigned long long)pc,
                      zkcrash_async_last_path_component(image->name));
    return ZKCRASH_ENOTFOUND;
  }
  if (ctx.found) {
    callback(ctx.address, ctx.name, context);
    return ZKCRASH_ESUCCESS;
  }
  // A source can succeed yet record nothing, for example when its name strings could not be read
  // in objc_symbol_callback.
  ZKCRASH_ASYNC_LOG("Unexpected error occured in symbol lookup callbacks for pc %llx in %s", (unsigned long long)pc,
                    zkcrash_async_last_path_component(image->name));
  return ZKCRASH_EINTERNAL;
}
