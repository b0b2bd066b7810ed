// The imports of the wasm core. Each forwards to the page's handlers in
// Module.page, which the driver sets before the run starts.
mergeInto(LibraryManager.library, {
  page_frame_drawn: function (frame) {
    return Asyncify.handleSleep(function (wakeUp) { Module.page.frameDrawn(frame, wakeUp); });
  },
  page_next_key: function () { return Module.page.nextKey(); },
  page_music: function (fn) { Module.page.music(fn); },
});
