// base/main.cpp: the process entry.
#include <cstdio>

int main(int, char**) {
    printf("Usage: brenix [options] [filename]\n");
    return 0;
}
