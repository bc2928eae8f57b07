#include "monitoring/measurement_batch.h"
