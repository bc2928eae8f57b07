#include "monitoring/measurement_item.h"
