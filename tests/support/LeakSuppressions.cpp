// Leak reports the sanitizer build ignores: system libraries that keep caches for the life of the
// process and never free them at exit. Linked into the programs that draw text.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n";
}
