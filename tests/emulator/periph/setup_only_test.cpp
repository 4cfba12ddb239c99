#include "chip_fixture.h"
