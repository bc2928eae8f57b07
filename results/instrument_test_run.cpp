#include "results/instrument_test_run.h"
