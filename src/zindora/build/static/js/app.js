// Minimal front end: fetches the content of the page at the current path
// and shows its JSON document. Card rendering comes later.
(function () {
  "use strict";
  var root = document.getElementById("app");
  var prefix = root.getAttribute("data-prefix") || "/";
  var page = root.getAttribute("data-page") || "";
  // Page routes repeat the admin prefix without its leading "/".
  var url = prefix + "api/content/" + prefix.slice(1) + page + window.location.search;

  function show(text, isError) {
    var card = document.createElement("section");
    card.className = "zindora-card" + (isError ? " zindora-error" : "");
    var pre = document.createElement("pre");
    pre.textContent = text;
    card.appendChild(pre);
    root.replaceChildren(card);
  }

  fetch(url, { credentials: "same-origin" })
    .then(function (response) {
      if (!response.ok) throw new Error(response.status + " " + response.statusText);
      // A path with no page behind it is answered by the front end's own page.
      var type = response.headers.get("content-type") || "";
      if (type.indexOf("application/json") !== 0) throw new Error("no page at this address");
      return response.json();
    })
    .then(function (content) { show(JSON.stringify(content, null, 2), false); })
    .catch(function (err) { show("Could not load " + url + ": " + err.message, true); });
})();
