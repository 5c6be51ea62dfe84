#include "gate/run.h"

int main(int argc, char** argv) { return gate_main(argc, argv); }
