// The zanfold program.
#include "shell/startup.h"

int main(int argc, char** argv) { return zanfold::startup::run(argc, argv); }
