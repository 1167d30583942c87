#include "install/beneath_walk.h"
