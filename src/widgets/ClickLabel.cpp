#include "widgets/ClickLabel.h"
