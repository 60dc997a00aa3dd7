/*
 * Prints the number returned by the library function declared below, as a single output line.
 */
#include <stdio.h>

int corvane_wizfix_answer(void);

int main(void)
{
    printf("wizfix answer %d\n", corvane_wizfix_answer());
    return 0;
}
