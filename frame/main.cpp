// The program entry.
#include "frame/startup.h"

int main(int argc, char** argv)
{
  win_main(argc, argv);
}
