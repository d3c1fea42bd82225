// The zanfold program.
#include "startup.h"

int main(int argc, char** argv) { return zanfold::startup::run(argc, argv); }
