// The settings tests' scratch folder is the shared one.
#pragma once

#include "support/scratch_dir.h"
