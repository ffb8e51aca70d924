// The application installs "bridge" in every overlay page before its scripts run; calls made
// before the connection is up wait and are made in order. This file only guards pages that
// are opened outside the application, where no bridge exists.
(function (global) {
  'use strict';
  if (typeof global.bridge === 'undefined') {
    global.bridge = new Proxy({}, {
      get: function () { return function () {}; }
    });
  }
})(window);
