// sprform: the problem report program. Shows the built-in form, lets the user
// fill it in (F1 help, F9 quit, F10 save), and on saving writes the report
// file, turns it into the uuencoded mail file, deletes the report file and
// tells the user where to send the mail file.
#include <cstdio>
#include <string>

#include "cmdline/cmdline.h"
#include "formedit/formedit.h"
#include "platform/platform.h"
#include "screen/input.h"
#include "screen/popup.h"
#include "screen/screen.h"
#include "sprform/spr.h"

namespace {

ColorAttr popup_attr() { return scr_attr(15, 5); }

void opening_notice() {
  Popup p{};
  popup_open(&p, "SPR Form", popup_attr(), popup_attr(), popup_attr(), BOX_SINGLE);
  popup_printf(&p, "Complete the form with the information requested.");
  popup_printf(&p, "%s", "");
  popup_printf(&p, "Use :    F1  = Help");
  popup_printf(&p, "         F9  = Quit");
  popup_printf(&p, "         F10 = Accept Report");
  input_set_idle(spr_idle_timeout);
  popup_show(&p, 15, 9);
  input_set_idle(nullptr);
  popup_close(&p);
}

// Tells the user that the report could not be saved (why: one line, or what
// failed and its cause on two); they stay in the form.
void save_failed(const std::string& why) {
  scr_push_context();
  Popup p{};
  popup_open(&p, "ERROR!", popup_attr(), popup_attr(), popup_attr(), BOX_SINGLE);
  popup_printf(&p, "The report could not be saved:");
  for (std::size_t at = 0; at <= why.size();) {
    std::size_t end = why.find('\n', at);
    if (end == std::string::npos) end = why.size();
    popup_printf(&p, "%.60s", why.substr(at, end - at).c_str());
    at = end + 1;
  }
  popup_printf(&p, "Correct the form and save again, or quit with F9.");
  popup_show(&p, 14, 10);
  popup_close(&p);
  scr_pop_context();
}

CmdHelp help() {
  CmdHelp h;
  h.usage = {"", "--help | --version"};
  h.about = std::string(
      "Shows the problem report form. Fill it in (F1 shows help for the field, F9 quits, F10 "
      "saves). On saving it writes the report ") + SPR_REPORT_FILE + ", turns it into the "
      "uuencoded mail file " + SPR_MAIL_FILE + " in the current directory, deletes the report "
      "and names the address to send the mail file to: the setting SPR_RECIPIENT (default " +
      SPR_RECIPIENT_DEFAULT + ").";
  h.options = {CMD_HELP_OPTION,
               CMD_VERSION_OPTION};
  h.statuses = {{"0", "the form was saved or quit"},
                {"1", "an unknown argument, or no terminal (and no key script)"},
                CMD_KEY_SCRIPT_STATUS,
                {"3", "the key script ran out while the program waited for a key"}};
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = cmd_program_name(argc > 0 ? argv[0] : nullptr, "sprform");
  // The form takes no arguments: one given is refused, not ignored.
  if (const int end = cmd_no_arguments(argc, argv, name, help()); end >= 0) return end;
  static Form form{};
  const std::vector<std::uint8_t>& image = spr_form_image();
  if (form_load_image(&form, image.data(), image.size()) != 0) return 0;
  if (plat_init_auto() != 0) {
    // No terminal and no key script: nobody could fill the form in.
    plat_shutdown();
    form_free(&form);
    std::printf("sprform needs a terminal.\n");
    return 1;
  }
  form_set_option(&form, FORM_NO_EXIT_KEYS);
  bool saved = false;
  if (form_show(&form, 1, 1) == 0) {
    opening_notice();
    form_set_fkey(&form, spr_fkey);
    form_set_help(&form, spr_help);
    form_set_validate(&form, spr_validate);
    int start = 1;
    for (;;) {
      int result = 0;
      if (form_edit(&form, start, &result) != 0 || result != FE_ACCEPT) break;
      std::string why;
      if (spr_save_report(&form, &why) == 0) {
        saved = true;
        break;
      }
      save_failed(why);
      start = 0;  // back where the edit ended
    }
    form_hide(&form);
  }
  form_free(&form);
  plat_shutdown();
  if (saved) {
    std::printf("\nA file %s has been created.  Please e-Mail this\n", SPR_MAIL_FILE);
    std::printf("file to %s to receive prompt attention to your reported\n",
                spr_recipient().c_str());
    std::printf("problem.\n\nThank-you for reporting the problem.\n");
  }
  return 0;
}
