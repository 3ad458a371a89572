"use strict";

// A text table with an escape that means something else in C++ than in this script.
const I18N = {
  en: {
    broken: "two\nlines",
  },
};
