// zemvok: the application's entry point. Everything is brought up by the
// shell's start-up (shell/ZemvokMain).
#include "shell/ZemvokMain.h"

int main(int argc, char** argv) { return ZemvokMain(argc, argv); }
