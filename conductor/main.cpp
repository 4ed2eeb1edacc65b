// The program entry.
#include "conductor/startup.h"

int main(int argc, char** argv) { win_main(argc, argv); }
