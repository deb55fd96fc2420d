// A small shared library for the module tests: it names itself through "_getsoname".

extern "C" const char* _getsoname()
{
    return "librz_test_module.so.1";
}

extern "C" int rz_test_answer()
{
    return 42;
}
