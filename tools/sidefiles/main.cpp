/*
 * Runs the planner and exits with the status it returns.
 */
#include "tools/sidefiles/Planner.h"

int main(int argc, char** argv) {
  return sidefiles::RunPlanner(argc, argv);
}
