/* Always returns 42, the value that the fixture program calls for and prints. */
int corvane_wizfix_answer(void)
{
    return 42;
}
