// ermolux: the station with the General edition's receipt interpretation.
#include "desktop/program.h"

int main(int argc, char** argv) { return ermolux::RunProgram(ermolux::Edition::General, argc, argv); }
