// Starting the workers of a document window.
#include "document/ui/Unit2.h"

namespace moling {

void TForm2::StartSpin() {}
void TForm2::StartCollection() {}

}  // namespace moling
