// Fuzz target for the form object image reader. Any input must either load
// (and then be usable: every field formats, the record packs and unpacks,
// the form writes out and that image loads again) or fail leaving the form
// empty; never a read or write out of bounds or a leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "forms/form.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool fixed = (plat_set_date(1992, 3, 1), true);
  (void)fixed;
  // A copy of exactly the input's size, so any read past it is caught.
  std::vector<std::uint8_t> image(data, data + size);
  Form form{};
  if (form_load_image(&form, image.data(), image.size()) != 0) {
    if (form.state != FORM_EMPTY || form.field_count != 0) std::abort();
    return 0;
  }
  for (int i = 0; i < form.field_count; ++i) field_format(form.fields[i]);
  const int size_bytes = form_record_size(&form);
  if (size_bytes < 0) std::abort();
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(size_bytes) + 1);
  if (form_to_record(&form, rec.data()) != 0) std::abort();
  if (form_from_record(&form, rec.data()) != 0) std::abort();
  std::vector<std::uint8_t> saved;
  if (form_save_image(&form, &saved) != 0) std::abort();
  Form again{};
  if (form_load_image(&again, saved.data(), saved.size()) != 0) std::abort();
  std::vector<std::uint8_t> resaved;
  if (form_save_image(&again, &resaved) != 0 || resaved != saved) std::abort();
  form_free(&again);
  form_free(&form);
  return 0;
}
