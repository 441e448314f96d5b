#include "shell/ui/ClickLabel.h"
