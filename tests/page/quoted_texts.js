"use strict";

// A text table shaped like the page's, with the characters C++ needs escaped.
const I18N = {
  en: {
    quoted: "Say \"hi\" to C:\\Users\\",
    plain: "Plain",
  },
  zh: {
    quoted: "“引号” \"ok\" \\",
    plain: "普通",
  },
};
