#include "install/remove_tree.h"
