// Sends what a test page saw back to the services, which record it (endpoint "web_record").
function orqRecord(entry) {
  var xhr = new XMLHttpRequest();
  xhr.open('POST', '/web/record', false);
  xhr.setRequestHeader('Content-Type', 'application/json');
  xhr.send(JSON.stringify(entry));
}
