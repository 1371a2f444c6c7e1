// Alerts take Escape as a click on their cancel button: this tells the
// window layer which of the application's titles mean cancel (the text of
// "取消" in the current language).
#pragma once

namespace AlertCancelTitles {
void Install();
}
