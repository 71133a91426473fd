// The feature scripts of the pages, one ES module loaded after the front-end
// library: window functions (names beginning with two underscores) called
// from the pages' event expressions, and the custom elements drive-map,
// positions-editor and qv-odometer.
import { installUpload } from './upload.js';
import { installIntake } from './intake.js';
import { installTripRecorder } from './trip-recorder.js';
import { defineDriveMap } from './drive-map.js';
import { definePositionsEditor } from './positions-editor.js';
import { defineOdometer } from './odometer.js';
import { installShareCard } from './sharecard.js';
import { installReviewEditor } from './review-editor.js';
import { installCarForm } from './car-form.js';
import { installEnergyFill } from './energy-fill.js';
import { installStatement } from './statement.js';

installUpload(window);
installIntake(window);
installTripRecorder(window);
installShareCard(window);
installReviewEditor(window);
installCarForm(window);
installEnergyFill(window);
installStatement(window);
defineDriveMap();
definePositionsEditor();
defineOdometer();
