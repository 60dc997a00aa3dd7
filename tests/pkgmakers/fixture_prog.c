#include <stdio.h>

int main(void)
{
    puts("pkgfix");
    return 0;
}
