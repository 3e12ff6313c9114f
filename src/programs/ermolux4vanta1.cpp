// ermolux4vanta1: the station with the Vanta1 edition's receipt interpretation.
#include "desktop/program.h"

int main(int argc, char** argv) { return ermolux::RunProgram(ermolux::Edition::Vanta1, argc, argv); }
