// For the tests of the Windows build under Wine: holds FILE open for
// writing, sharing reading and writing but not deletion, as an editor or a
// virus scanner may, from the moment it creates READY until WHILE is gone.
// usage: holdopen FILE READY WHILE
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const HANDLE h = CreateFileA(argv[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    std::FILE* ready = std::fopen(argv[2], "w");
    if (ready == nullptr || std::fclose(ready) != 0) return 1;
    while (GetFileAttributesA(argv[3]) != INVALID_FILE_ATTRIBUTES) Sleep(20);
    return CloseHandle(h) ? 0 : 1;
}
