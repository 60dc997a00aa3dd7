/* Exits 0 only when the library's function returns 42. */
int corvane_fixture_value(void);

int main(void)
{
    return corvane_fixture_value() == 42 ? 0 : 1;
}
