/* An object that allocates: the no-heap symbol check must report it. */
#include <stdlib.h>
#include <string.h>

void *heap_probe(const char *text)
{
    char *copy = strdup(text);
    free(copy);
    return malloc(16);
}
