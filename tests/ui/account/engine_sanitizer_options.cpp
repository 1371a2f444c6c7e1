// The web engine frees some of its own objects with a sized delete of
// another size (inside its libraries, not through ours); AddressSanitizer
// would stop every web view test on it. All other checks stay on.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
