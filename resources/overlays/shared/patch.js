// Small compatibility patches for older overlay packages.
(function (global) {
  'use strict';
  if (!global.console) {
    global.console = { log: function () {} };
  }
  if (!String.prototype.trim) {
    String.prototype.trim = function () { return this.replace(/^\s+|\s+$/g, ''); };
  }
})(window);
