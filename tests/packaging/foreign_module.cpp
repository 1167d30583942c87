// A shared library that is not the launcher's window module: it lacks the entry function.
extern "C" __attribute__((visibility("default"))) int qn_not_the_window_entry() { return 0; }
