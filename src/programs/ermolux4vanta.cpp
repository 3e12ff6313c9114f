// ermolux4vanta: the station with the Vanta edition's receipt interpretation.
#include "station/program.h"

int main(int argc, char** argv) { return ermolux::RunProgram(ermolux::Edition::Vanta, argc, argv); }
