// Test helper: reads a variable that the C library's DLL exports, by its plain name, as code
// without the import declaration does, so that the linker gives it a pseudo relocation.
// Ends with 7 when its main runs.
extern "C" int __argc;

int wmain(int, wchar_t**) { return __argc > 0 ? 7 : 8; }
