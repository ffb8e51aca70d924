// Shared helpers for overlay form and output pages.
(function (global) {
  'use strict';
  // Calls a global page function by name when the page defines it.
  global.stvCallIfDefined = function (name) {
    var fn = global[name];
    if (typeof fn === 'function') {
      return fn.apply(global, Array.prototype.slice.call(arguments, 1));
    }
    return undefined;
  };
  // The element objects of form data, keyed by id, from a form's inputs.
  global.stvFormElement = function (id, type, value, isGlobal) {
    return { id: id, type: type, value: value, global: !!isGlobal };
  };
})(window);
