// Built like the program's executable (GUI subsystem, administrator manifest) and never run:
// test_windows_manifest reads what the build put into it.
int main()
{
    return 0;
}
