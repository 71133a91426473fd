-- name: §99 Inc 5 repair – rewrite service_items_json rows stored as a bare string array

-- ["oil","brake_fluid"] becomes [{"item":"oil"},{"item":"brake_fluid"}].
UPDATE entries SET service_items_json = (
  SELECT json_group_array(json_object('item', el.value))
  FROM (SELECT value FROM json_each(entries.service_items_json) ORDER BY key) AS el
)
-- CASE keeps the JSON functions away from text that is not JSON.
WHERE CASE WHEN json_valid(service_items_json)
           THEN json_type(service_items_json) = 'array' AND json_type(service_items_json, '$[0]') = 'text'
           ELSE 0 END;
