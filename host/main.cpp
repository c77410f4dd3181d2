/*
 * Hands the command line to moravel::run and exits with its result.
 */
#include "app/run.h"

int main(int argc, char** argv) {
  return moravel::run(argc, argv);
}
