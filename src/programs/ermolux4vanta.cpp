// ermolux4vanta: the station with the Vanta edition's receipt interpretation.
#include "desktop/program.h"

int main(int argc, char** argv) { return ermolux::RunProgram(ermolux::Edition::Vanta, argc, argv); }
