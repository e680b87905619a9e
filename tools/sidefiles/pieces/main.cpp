/*
 * Entry point: hands the arguments to RunPieces and returns its status.
 */
#include "tools/sidefiles/pieces/PiecesRun.h"

int main(int argc, char** argv) {
  return sidefiles::RunPieces(argc, argv);
}
