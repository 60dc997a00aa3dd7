/* Returns 42, the value the fixture program checks for. */
int corvane_fixture_value(void)
{
    return 42;
}
