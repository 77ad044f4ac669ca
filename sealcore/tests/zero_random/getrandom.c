/* A random source that gives only zeros. Linked into a test binary, it takes
   the place of the C library's getrandom for every call the engine makes. */
#include <string.h>
#include <sys/random.h>

ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    (void)flags;
    memset(buffer, 0, length);
    return (ssize_t)length;
}
